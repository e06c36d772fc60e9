/*
 * Tests a text template engine that follows Go's text/template: Template::Parse turns named text
 * into a reusable Template, and Execute walks it against a TemplateValue tree, writing pieces to a
 * Writer as it goes. The Render helper runs both stages and folds each failure into a prefixed
 * string, so one table can hold expected output and expected errors together. The cases cover
 * substitution and truth rules, parse errors that carry the template name and line, execution
 * errors that add a column, output left behind by a failed run, and a failing Writer ending the
 * run.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/io.h"
#include "support/template.h"

namespace tolvy::support {
namespace {

// Built once as a function-local static, so every case reads the same tree. It holds one field of
// each kind: text with markup characters, integers of each sign and zero, both booleans, nil, a
// nested record and an empty record.
const TemplateValue& SampleData() {
  static const TemplateValue data = TemplateValue::Record({
      {"Name", "Ada <&> \"L\""},
      {"Empty", ""},
      {"N", int64_t{42}},
      {"Neg", -7},
      {"Zero", 0},
      {"Yes", true},
      {"No", false},
      {"Nil", TemplateValue()},
      {"Inner", TemplateValue::Record({{"Id", 9}, {"Tag", "t"}, {"Deep", TemplateValue::Record({{"X", "x"}})}})},
      {"Blank", TemplateValue::Record({})},
  });
  return data;
}

// A parse failure returns "PARSE ERROR: " plus the message, and an execution failure returns "EXEC
// ERROR: " plus the message, so each case shows which stage failed; otherwise it returns all that
// was written.
std::string Render(std::string_view text, const TemplateValue& data = SampleData()) {
  Expected<Template> t = Template::Parse("t", text);
  if (!t) return "PARSE ERROR: " + t.error().Message();
  StringWriter w;
  // An Error tests true only when it holds a failure, which is also how the tests below read
  // Execute's result with EXPECT_TRUE and EXPECT_FALSE.
  if (Error err = t->Execute(w, data)) return "EXEC ERROR: " + err.Message();
  return w.Str();
}

TEST(Template, RendersSubstitutionsAndConditionals) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A record prints as its field values in order, separated by spaces inside braces, so Inner
  // gives "{9 t {x}}" and Blank gives "{}"; nil prints as "<no value>".
  const Case cases[] = {
      // Text outside actions, braces and line breaks included, is copied.
      {"", ""},
      {"a { b } }} c\n\n{ {\n", "a { b } }} c\n\n{ {\n"},
      // Values are written as they are: no escaping of any kind.
      {"[{{ .Name }}]", "[Ada <&> \"L\"]"},
      {"{{.N}}|{{ .Neg }}|{{\t.Zero\n}}|{{ .Yes }}|{{ .No }}", "42|-7|0|true|false"},
      {"{{ .Inner.Id }}{{ .Inner.Tag }}{{ .Inner.Deep.X }}", "9tx"},
      {"{{ .Empty }}|{{ .Nil }}|{{ .Inner }}|{{ .Blank }}", "|<no value>|{9 t {x}}|{}"},
      // Go's truth: empty text, 0, false and nil are false; records are true.
      {"{{ if .Name }}T{{ end }}{{ if .Empty }}F{{ end }}", "T"},
      {"{{ if .N }}T{{ end }}{{ if .Zero }}F{{ end }}{{ if .Neg }}T{{ end }}", "TT"},
      {"{{ if .Yes }}T{{ end }}{{ if .No }}F{{ end }}{{ if .Nil }}F{{ end }}", "T"},
      {"{{ if .Blank }}T{{ end }}{{ if .Inner.Deep.X }}T{{ end }}", "TT"},
      {"{{ if .Empty }}then{{ else }}else{{ end }}/{{ if .Name }}then{{ else }}else{{ end }}", "else/then"},
      // Nesting, and actions inside the chosen part.
      {"{{ if .Yes }}a{{ if .No }}b{{ else }}c{{ if .N }}{{ .N }}{{ end }}{{ end }}d{{ else }}e{{ end }}", "ac42d"},
      {"{{ if .No }}{{ if .Yes }}x{{ else }}y{{ end }}{{ else }}z{{ end }}", "z"},
      {"line1 {{ if .Yes }}\nkept\n{{ end }}\nline3\n", "line1 \nkept\n\nline3\n"},
      // A part not taken is not evaluated, so its fields may be missing.
      {"{{ if .No }}{{ .Missing }}{{ end }}ok", "ok"},
  };
  // Streaming the template text names the failing case, since the table has no labels.
  for (const auto& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
}

TEST(Template, ParseErrorsNameTheTemplateAndLine) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"ab\n{{ .Name", "template: t:2: unclosed action"},
      {"{{ .Name }\n}", "template: t:1: unclosed action"},
      {"a\n{{ if .Yes }}x\ny", "template: t:3: unexpected EOF"},
      {"{{ if .Yes }}x{{ else }}y", "template: t:1: unexpected EOF"},
      {"a\n\n{{ end }}", "template: t:3: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{ if .Yes }}1{{ else }}2\n{{ else }}3{{ end }}", "template: t:2: expected end; found {{else}}"},
      {"{{ }}", "template: t:1: missing value for command"},
      {"{{ if }}x{{ end }}", "template: t:1: missing value for if"},
      {"{{ upper }}", "template: t:1: function \"upper\" not defined"},
      {"{{ .Name | printf }}", "template: t:1: unsupported action \".Name | printf\""},
      {"{{ if .Yes }}a{{ else if .No }}b{{ end }}", "template: t:1: unsupported action \"else if .No\""},
      {"{{ range .Inner }}{{ end }}", "template: t:1: unsupported action \"range .Inner\""},
      {"{{ .Inner..Id }}", "template: t:1: unsupported action \".Inner..Id\""},
      {"{{ .1 }}", "template: t:1: unsupported action \".1\""},
      {"{{- .Name }}", "template: t:1: unsupported action \"- .Name\""},
      {"{{ \"text\" }}", "template: t:1: unsupported action \"\\\"text\\\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text), std::string("PARSE ERROR: ") + c.want) << c.text;
}

TEST(Template, ExecutionStopsAtAFieldThatIsNotThere) {
  EXPECT_EQ(Render("ok\n  {{ .Missing }}"),
            "EXEC ERROR: template: t:2:5: executing \"t\" at <.Missing>: can't evaluate field Missing in type record");
  EXPECT_EQ(Render("{{ if .Name.Length }}{{ end }}"),
            "EXEC ERROR: template: t:1:6: executing \"t\" at <.Name.Length>: can't evaluate field Length in type text");
  // What was written before the failure stays written.
  Expected<Template> t = Template::Parse("t", "before {{ .Inner.Nope }} after");
  ASSERT_TRUE(t.has_value());
  StringWriter w;
  // A failed run returns its error but leaves in the Writer everything sent before the bad action.
  EXPECT_TRUE(t->Execute(w, SampleData()));
  EXPECT_EQ(w.Str(), "before ");
}

// Accepts `budget` writes, then fails every one with the same error.
class FailingWriter : public Writer {
 public:
  // budget is the number of writes that will succeed before every later one fails.
  explicit FailingWriter(int budget) : budget_(budget) {}
  Error Write(std::string_view data) override {
    // Post-decrement: with budget 2, the first two writes take it to 1 and then 0, and the third
    // sees 0 and fails. Every write after that fails too, because the count only keeps falling.
    if (budget_-- <= 0) return failure;
    text += data;
    return {};
  }
  // One Error object is shared by all failing writes, so a test can use Is to check that Execute
  // handed back this exact error.
  const Error failure = Error::Plain("write /dev/stdout: broken pipe");
  std::string text;

 private:
  int budget_;
};

TEST(Template, AFailedWriteEndsTheRunWithThatError) {
  Expected<Template> t = Template::Parse("t", "a{{ .N }}b{{ if .Yes }}{{ .Name }}{{ end }}c");
  ASSERT_TRUE(t.has_value());
  // Go writes each piece as it comes: text, value, text, value, text.
  const char* written[] = {"", "a", "a42", "a42b", "a42bAda <&> \"L\""};
  for (int budget = 0; budget < 5; ++budget) {
    FailingWriter w(budget);
    Error err = t->Execute(w, SampleData());
    EXPECT_TRUE(err.Is(w.failure)) << budget << ": " << err.Message();
    EXPECT_EQ(w.text, written[budget]) << budget;
  }
  // Five writes cover all five pieces, so the run succeeds.
  FailingWriter enough(5);
  EXPECT_FALSE(t->Execute(enough, SampleData()));
  EXPECT_EQ(enough.text, "a42bAda <&> \"L\"c");
}

TEST(Template, ParsedTemplateIsReusableAndKeepsItsName) {
  Expected<Template> t = Template::Parse("greeting", "Hi {{ .Name }}!");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->Name(), "greeting");
  // Executing the same parsed Template twice with different data shows that a run leaves no state
  // behind.
  for (const char* name : {"Ada", "Linus"}) {
    StringWriter w;
    ASSERT_FALSE(t->Execute(w, TemplateValue::Record({{"Name", name}})));
    EXPECT_EQ(w.Str(), std::string("Hi ") + name + "!");
  }
  // The first of two fields with one name is the one read.
  EXPECT_EQ(Render("{{ .A }}", TemplateValue::Record({{"A", 1}, {"A", 2}})), "1");
}

}  // namespace
}  // namespace tolvy::support
