/*
 * Gives the JSON tree its copying, moving, comparison and output without recursion. Copying pops
 * pairs of source and destination from a work list, comparison pops pairs of values to match, and
 * writing keeps one frame per open container with a cursor to its next element or member.
 * Destruction moves nested containers out onto a list, so each one is destroyed with nothing
 * nested left. Parsing hands the text to a document type and converts its root.
 */
#include "support/json_value.h"

#include <nlohmann/json.hpp>

#include "support/json_number.h"
#include "support/json_string.h"
#include "support/record_node.h"
#include "support/utf8.h"

namespace tolvy::support::json {

const Value* Value::Find(std::string_view key) const {
  if (!IsObject()) return nullptr;
  const Object& o = AsObject();
  // The map compares std::string keys, so the lookup builds one from the view.
  auto it = o.find(std::string(key));
  return it == o.end() ? nullptr : &it->second;
}

Value* Value::Find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value&>(*this).Find(key));
}

void Value::ReleaseNested() noexcept {
  std::vector<Value> pending;
  auto takeNested = [&pending](Value& v) {
    // Moved-from members become null, so the containers left behind hold nothing nested, and the
    // release their own destructors run moves nothing.
    if (Array* a = std::get_if<Array>(&v.v_)) {
      for (Value& e : *a) {
        if (e.HoldsNested()) pending.push_back(std::move(e));
      }
    } else if (Object* o = std::get_if<Object>(&v.v_)) {
      for (auto& [key, member] : *o) {
        if (member.HoldsNested()) pending.push_back(std::move(member));
      }
    }
  };
  takeNested(*this);
  while (!pending.empty()) {
    // Taking the value out before popping lets its nested members join the list before it is
    // destroyed at the end of the turn.
    Value v = std::move(pending.back());
    pending.pop_back();
    takeNested(v);
  }
}

Value::Value(const Value& other) {
  // A scalar or an empty container has nothing to walk and is copied directly.
  if (!other.HoldsNested()) {
    v_ = other.v_;
    return;
  }
  // Each container is made at its final size before its elements are
  // filled in, so the places handed on stay where they are.
  struct Copy {
    const Value* from;
    Value* to;
  };
  std::vector<Copy> pending{{&other, this}};
  while (!pending.empty()) {
    Copy c = pending.back();
    pending.pop_back();
    if (const Array* a = std::get_if<Array>(&c.from->v_)) {
      // The new elements start null and the vector is not resized again, so the addresses pushed
      // for them stay valid until they are filled.
      Array& to = c.to->v_.emplace<Array>(a->size());
      for (size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i].HoldsNested()) {
          pending.push_back({&(*a)[i], &to[i]});
        } else {
          to[i].v_ = (*a)[i].v_;
        }
      }
    } else if (const Object* o = std::get_if<Object>(&c.from->v_)) {
      Object& to = c.to->v_.emplace<Object>();
      for (const auto& [key, member] : *o) {
        // Keys arrive sorted, so each insert goes at the end with the hint; map nodes never move,
        // so &slot stays valid.
        Value& slot = to.emplace_hint(to.end(), key, Value())->second;
        if (member.HoldsNested()) {
          pending.push_back({&member, &slot});
        } else {
          slot.v_ = member.v_;
        }
      }
    }
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is finished before *this changes, so copying a value nested inside *this works.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // What this held goes only after `other` has been taken, which may lie
    // inside it.
    Value old(std::move(*this));
    v_ = std::move(other.v_);
    // other is left null, as after the move constructor.
    other.v_.emplace<std::nullptr_t>();
  }
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    // Kinds and sizes are checked before children are queued, so a mismatch returns without
    // walking the rest. Keys can be matched pairwise because both maps are sorted.
    if (x->kind() != y->kind()) return false;
    if (const Array* ax = std::get_if<Array>(&x->v_)) {
      const Array& ay = y->AsArray();
      if (ax->size() != ay.size()) return false;
      for (size_t i = 0; i < ax->size(); ++i) pending.emplace_back(&(*ax)[i], &ay[i]);
    } else if (const Object* ox = std::get_if<Object>(&x->v_)) {
      const Object& oy = y->AsObject();
      if (ox->size() != oy.size()) return false;
      for (auto ix = ox->begin(), iy = oy.begin(); ix != ox->end(); ++ix, ++iy) {
        if (ix->first != iy->first) return false;
        pending.emplace_back(&ix->second, &iy->second);
      }
    } else if (!(x->v_ == y->v_)) {
      return false;  // two scalars of the same kind
    }
  }
  return true;
}

Expected<Value> Parse(std::string_view text) {
  detail::JSONDocument doc;
  if (Error err = doc.Parse(text)) return Fail(err);
  return detail::ToValue(doc.Root());
}

namespace {

void newline(std::string& out, int indent, size_t depth) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * depth, ' ');
}

// Only reached for values that are not containers, so the default case is null.
void appendScalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::kNumber:
      AppendJSONNumber(out, v.AsNumber());
      return;
    case Value::Kind::kString:
      AppendJSONString(out, v.AsString());
      return;
    default:
      out += "null";
      return;
  }
}

// A container being written: which of its elements or members comes next.
struct Open {
  const Array* array = nullptr;  // else `object`
  const Object* object = nullptr;
  // next indexes the array; member walks the object.
  size_t next = 0;
  Object::const_iterator member;
};

}  // namespace

void Append(std::string& out, const Value& root, int indent) {
  std::vector<Open> open;  // open.size() is the depth of the containers' elements
  const Value* v = &root;
  for (;;) {
    // Only non-empty containers are opened; empty ones are written whole and nothing nested
    // follows them.
    if (v->IsArray() && !v->AsArray().empty()) {
      out += '[';
      open.push_back({.array = &v->AsArray()});
    } else if (v->IsObject() && !v->AsObject().empty()) {
      out += '{';
      open.push_back({.object = &v->AsObject(), .member = v->AsObject().begin()});
    } else if (v->IsArray()) {
      out += "[]";
    } else if (v->IsObject()) {
      out += "{}";
    } else {
      appendScalar(out, *v);
    }
    // On to the next value to write, closing the containers that are done.
    for (v = nullptr; v == nullptr;) {
      if (open.empty()) return;
      Open& top = open.back();
      const size_t depth = open.size();
      if (top.array != nullptr && top.next < top.array->size()) {
        if (top.next > 0) out += ',';
        if (indent > 0) newline(out, indent, depth);
        v = &(*top.array)[top.next++];
      } else if (top.object != nullptr && top.member != top.object->end()) {
        if (top.member != top.object->begin()) out += ',';
        if (indent > 0) newline(out, indent, depth);
        AppendJSONString(out, top.member->first);
        out += indent > 0 ? ": " : ":";
        v = &top.member->second;
        ++top.member;
      } else {
        const char close = top.array != nullptr ? ']' : '}';
        open.pop_back();
        if (indent > 0) newline(out, indent, open.size());
        out += close;
      }
    }
  }
}

std::string Write(const Value& v, int indent) {
  std::string out;
  Append(out, v, indent);
  return out;
}

}  // namespace tolvy::support::json
