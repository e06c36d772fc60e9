// The task filter language of the stand-in server: comparisons such as "index = 3", "done = false",
// "priority >= 2" or "title like 'x'", joined by && and || (&& binds tighter) and grouped by parentheses.
#include <cctype>
#include <cstdlib>

#include "support/fake_state.h"

namespace tolvy::testsupport {

// A parse-tree node: kAnd and kOr nodes use only left and right; kCompare leaves hold field and op
// plus either number (when is_number) or text.
struct TaskFilter {
  enum Kind { kCompare, kAnd, kOr } kind = kCompare;
  std::string field, op, text;
  double number = 0;
  bool is_number = false;
  std::shared_ptr<TaskFilter> left, right;
};

namespace {

struct Token {
  enum Type { kWord, kNumber, kString, kOp, kEnd } type;
  std::string text;
};

// Two-character operators are listed before their one-character prefixes, so ">=" is not read as
// ">" then "="; a lone "&" or "!" is an error. Numbers take digits and dots freely, so "1.2.3" is
// one token, refused later by the parser. Strings end at the next matching quote, with no escapes.
bool Tokenize(const std::string& s, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    if (std::isspace(ch)) {
      ++i;
    } else if (std::isalpha(ch) || ch == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({Token::kWord, s.substr(i, j - i)});
      i = j;
    } else if (std::isdigit(ch) || (ch == '-' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({Token::kNumber, s.substr(i, j - i)});
      i = j;
    } else if (ch == '\'' || ch == '"') {
      const size_t end = s.find(static_cast<char>(ch), i + 1);
      if (end == std::string::npos) {
        error = "unterminated string";
        return false;
      }
      out.push_back({Token::kString, s.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else {
      static const char* ops[] = {"&&", "||", ">=", "<=", "!=", "==", "=", ">", "<", "(", ")"};
      bool found = false;
      for (const char* op : ops) {
        if (s.compare(i, std::char_traits<char>::length(op), op) == 0) {
          out.push_back({Token::kOp, op});
          i += std::char_traits<char>::length(op);
          found = true;
          break;
        }
      }
      if (!found) {
        error = std::string("unexpected character '") + s[i] + "'";
        return false;
      }
    }
  }
  // The kEnd sentinel lets the parser detect input left after a complete expression.
  out.push_back({Token::kEnd, ""});
  return true;
}

// Fields compared as numbers; done is compared as 1 or 0, so "done = true" compares with 1.
bool NumericField(const std::string& f) {
  return f == "id" || f == "index" || f == "done" || f == "priority" || f == "percent_done" || f == "project" ||
         f == "project_id" || f == "bucket_id";
}

struct Parser {
  std::vector<Token> tokens;
  size_t pos = 0;
  std::string error;

  const Token& Peek() const { return tokens[pos]; }
  bool IsOp(const char* op) const { return Peek().type == Token::kOp && Peek().text == op; }

  // Or calls And, which calls Primary, so && groups first: "p || q && r" parses as p || (q && r).
  std::shared_ptr<TaskFilter> Or() {
    auto left = And();
    while (left && IsOp("||")) {
      ++pos;
      auto right = And();
      if (!right) return nullptr;
      left = std::make_shared<TaskFilter>(TaskFilter{TaskFilter::kOr, "", "", "", 0, false, left, right});
    }
    return left;
  }

  std::shared_ptr<TaskFilter> And() {
    auto left = Primary();
    while (left && IsOp("&&")) {
      ++pos;
      auto right = Primary();
      if (!right) return nullptr;
      left = std::make_shared<TaskFilter>(TaskFilter{TaskFilter::kAnd, "", "", "", 0, false, left, right});
    }
    return left;
  }

  std::shared_ptr<TaskFilter> Primary() {
    if (IsOp("(")) {
      ++pos;
      auto inner = Or();
      if (!inner) return nullptr;
      if (!IsOp(")")) return Fail("missing )");
      ++pos;
      return inner;
    }
    if (Peek().type != Token::kWord) return Fail("expected a field name");
    auto node = std::make_shared<TaskFilter>();
    node->field = Peek().text;
    ++pos;
    if (!NumericField(node->field) && node->field != "title" && node->field != "description") {
      return Fail("unknown field " + node->field);
    }
    if (Peek().type == Token::kOp && Peek().text != "(" && Peek().text != ")" && Peek().text != "&&" &&
        Peek().text != "||") {
      // "==" is stored as "=", so both spellings compare the same.
      node->op = Peek().text == "==" ? "=" : Peek().text;
    } else if (Peek().type == Token::kWord && Peek().text == "like") {
      node->op = "like";
    } else {
      return Fail("expected a comparison after " + node->field);
    }
    ++pos;
    // The token after the operator is taken as the value whatever its type; the checks below
    // decide.
    const Token v = Peek();
    ++pos;
    if (NumericField(node->field)) {
      node->is_number = true;
      if (v.type == Token::kWord && (v.text == "true" || v.text == "false")) {
        node->number = v.text == "true" ? 1 : 0;
      } else if (v.type == Token::kNumber) {
        char* end = nullptr;
        node->number = std::strtod(v.text.c_str(), &end);
        // strtod must consume the whole token: "1.2.3" stops at ".3" and fails, while "-2" and
        // "0.5" pass.
        if (*end != '\0') return Fail("bad number " + v.text);
      } else {
        return Fail("expected a number for " + node->field);
      }
      // like works only on title and description.
      if (node->op == "like") return Fail("like needs a text field");
    } else if (v.type == Token::kString || v.type == Token::kWord || v.type == Token::kNumber) {
      node->text = v.text;
    } else {
      return Fail("expected a value for " + node->field);
    }
    return node;
  }

  // Keeps only the first error, which is the innermost failure, since nested calls fail before
  // their callers.
  std::shared_ptr<TaskFilter> Fail(const std::string& why) {
    if (error.empty()) error = why;
    return nullptr;
  }
};

bool Compare(double a, const std::string& op, double b) {
  if (op == "=") return a == b;
  if (op == "!=") return a != b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  if (op == "<") return a < b;
  // Any other operator, in practice "<=", lands here.
  return a <= b;
}

}  // namespace

std::shared_ptr<TaskFilter> ParseTaskFilter(const std::string& expr, std::string& error) {
  Parser p;
  if (!Tokenize(expr, p.tokens, error)) return nullptr;
  auto tree = p.Or();
  // Input left after a complete expression fails: "done = true )" reports "unexpected )".
  if (tree && p.Peek().type != Token::kEnd) tree = p.Fail("unexpected " + p.Peek().text);
  // Tokenizer errors are already in error; parser errors are copied from p.error.
  if (!tree) error = p.error;
  return tree;
}

bool FilterMatches(const TaskFilter& f, const FakeTask& t) {
  if (f.kind == TaskFilter::kAnd) return FilterMatches(*f.left, t) && FilterMatches(*f.right, t);
  if (f.kind == TaskFilter::kOr) return FilterMatches(*f.left, t) || FilterMatches(*f.right, t);
  if (f.is_number) {
    if (f.field == "bucket_id") {
      // bucket_id matches when any of the task's kanban buckets satisfies the comparison, so a
      // task in no bucket never matches, even for "!=".
      for (const auto& [view, bucket] : t.buckets) {
        if (Compare(static_cast<double>(bucket), f.op, f.number)) return true;
      }
      return false;
    }
    double v = 0;
    if (f.field == "id") v = static_cast<double>(t.id);
    if (f.field == "index") v = static_cast<double>(t.index);
    if (f.field == "done") v = t.done ? 1 : 0;
    if (f.field == "priority") v = static_cast<double>(t.priority);
    if (f.field == "percent_done") v = t.percent_done;
    if (f.field == "project" || f.field == "project_id") v = static_cast<double>(t.project_id);
    return Compare(v, f.op, f.number);
  }
  const std::string& v = f.field == "title" ? t.title : t.description;
  // like is a case-insensitive substring test.
  if (f.op == "like") return Lower(v).find(Lower(f.text)) != std::string::npos;
  if (f.op == "=") return v == f.text;
  if (f.op == "!=") return v != f.text;
  // Other operators order the texts by std::string::compare and test its sign against 0: "title >
  // 'm'" holds for "n" but not for "apple".
  const int cmp = v.compare(f.text);
  return Compare(cmp, f.op, 0);
}

}  // namespace tolvy::testsupport
