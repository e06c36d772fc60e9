/*
 * Checks JSON syntax one byte at a time, using a state machine and a stack that records, for each
 * open container, whether it expects an object key, an object value or an array element. Step
 * either consumes the byte and returns, or changes state and loops so the same byte is judged
 * again. Numbers and empty containers end the second way, because the byte that ends them belongs
 * to what follows. The first bad byte sets a lasting error state and a message; eof then feeds one
 * space to close a trailing number. JSONSyntaxError drives the two and returns the message.
 */
#include "support/json_syntax.h"

#include <vector>

#include "support/quote.h"

namespace tolvy::support {

namespace {

// The states of encoding/json's scanner, one per step function there. A step
// either consumes the byte or hands it on to the state it moved to.
enum class State {
  // Right after '[', where ']' may close an empty array.
  kBeginValueOrEmpty,
  kBeginValue,
  // Right after '{', where '}' may close an empty object.
  kBeginStringOrEmpty,
  kBeginString,
  // A value has just ended; the top of the stack decides which separator or closing bracket may
  // follow.
  kEndValue,
  // The top-level value is complete; only white space may follow.
  kEndTop,
  kInString,
  kInStringEsc,
  kInStringEscU,
  kInStringEscU1,
  kInStringEscU12,
  kInStringEscU123,
  kNeg,
  // k1 is inside an integer that began with 1-9. k0 follows its last digit or a lone leading zero,
  // where only '.', 'e', 'E' or the end of the number may come. So "01" fails at '1' with "after
  // top-level value", because the number already ended after '0'.
  k1,
  k0,
  kDot,
  kDot0,
  kE,
  kESign,
  kE0,
  kT,
  kTr,
  kTru,
  kF,
  kFa,
  kFal,
  kFals,
  kN,
  kNu,
  kNul,
  kError,
};

// What the innermost open container accepts next; stack_ holds one of these per open level.
enum class Parse { kObjectKey, kObjectValue, kArrayValue };

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Scanner {
 public:
  // Feeds one byte; false once the text is known to be invalid.
  bool Step(unsigned char c);
  // Called after the last byte; false when the text is invalid.
  bool eof();
  const std::string& Err() const { return err_; }

 private:
  // Moving to kError makes every later Step return false without touching err_, so the message
  // names the first bad byte.
  bool Fail(unsigned char c, std::string_view context) {
    state_ = State::kError;
    // Go names the byte as the rune of the same number: 0xE9 reads 'é'.
    err_ = "invalid character " + QuoteRune(c) + " " + std::string(context);
    return false;
  }
  bool push(unsigned char c, Parse p, State next) {
    stack_.push_back(p);
    // The new level is pushed before the check, so 10,000 nested brackets pass and the 10,001st
    // fails.
    if (stack_.size() > kMaxJSONNestingDepth) return Fail(c, "exceeded max depth");
    state_ = next;
    return true;
  }
  void pop() {
    stack_.pop_back();
    // Closing the outermost container ends the top-level value.
    if (stack_.empty()) {
      state_ = State::kEndTop;
      endTop_ = true;
    } else {
      state_ = State::kEndValue;
    }
  }
  bool Literal(unsigned char c, unsigned char want, State next, std::string_view context) {
    if (c != want) return Fail(c, context);
    state_ = next;
    return true;
  }

  State state_ = State::kBeginValue;
  std::vector<Parse> stack_;
  // Set once the top-level value has ended; eof accepts the text only then.
  bool endTop_ = false;
  std::string err_;
};

bool Scanner::Step(unsigned char c) {
  for (;;) {
    switch (state_) {
      case State::kBeginValueOrEmpty:
        if (IsSpace(c)) return true;
        // A ']' here goes to kEndValue with kArrayValue on top, which pops the array; any other
        // byte is judged again as the start of a value.
        state_ = c == ']' ? State::kEndValue : State::kBeginValue;
        continue;
      case State::kBeginValue:
        if (IsSpace(c)) return true;
        switch (c) {
          case '{':
            return push(c, Parse::kObjectKey, State::kBeginStringOrEmpty);
          case '[':
            return push(c, Parse::kArrayValue, State::kBeginValueOrEmpty);
          case '"':
            state_ = State::kInString;
            return true;
          case '-':
            state_ = State::kNeg;
            return true;
          case '0':
            state_ = State::k0;
            return true;
          case 't':
            state_ = State::kT;
            return true;
          case 'f':
            state_ = State::kF;
            return true;
          case 'n':
            state_ = State::kN;
            return true;
          default:
            break;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::k1;
          return true;
        }
        return Fail(c, "looking for beginning of value");
      case State::kBeginStringOrEmpty:
        if (IsSpace(c)) return true;
        if (c == '}') {
          // Marking the top as a value lets kEndValue take this '}' as the close after a finished
          // pair, which pops the object.
          stack_.back() = Parse::kObjectValue;
          state_ = State::kEndValue;
          continue;
        }
        state_ = State::kBeginString;
        continue;
      case State::kBeginString:
        if (IsSpace(c)) return true;
        if (c == '"') {
          state_ = State::kInString;
          return true;
        }
        return Fail(c, "looking for beginning of object key string");
      case State::kEndValue: {
        // An empty stack here means a top-level scalar such as a string or number has just ended,
        // so the byte is handed on to kEndTop.
        if (stack_.empty()) {
          state_ = State::kEndTop;
          endTop_ = true;
          continue;
        }
        if (IsSpace(c)) return true;
        Parse& top = stack_.back();
        switch (top) {
          case Parse::kObjectKey:
            if (c == ':') {
              top = Parse::kObjectValue;
              state_ = State::kBeginValue;
              return true;
            }
            return Fail(c, "after object key");
          case Parse::kObjectValue:
            if (c == ',') {
              top = Parse::kObjectKey;
              // After a comma a key must follow, not '}', so {"a":1,} fails looking for the key
              // string; arrays likewise go to kBeginValue, which rejects "[1,]".
              state_ = State::kBeginString;
              return true;
            }
            if (c == '}') {
              pop();
              return true;
            }
            return Fail(c, "after object key:value pair");
          case Parse::kArrayValue:
            if (c == ',') {
              state_ = State::kBeginValue;
              return true;
            }
            if (c == ']') {
              pop();
              return true;
            }
            return Fail(c, "after array element");
        }
        return Fail(c, "");
      }
      case State::kEndTop:
        if (!IsSpace(c)) return Fail(c, "after top-level value");
        return true;
      case State::kInString:
        // Key and value strings share these states and both end in kEndValue, where the stack
        // tells them apart; bytes at or above 0x80 pass unchecked.
        if (c == '"') {
          state_ = State::kEndValue;
        } else if (c == '\\') {
          state_ = State::kInStringEsc;
        } else if (c < 0x20) {
          return Fail(c, "in string literal");
        }
        return true;
      case State::kInStringEsc:
        switch (c) {
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
          case '\\':
          case '/':
          case '"':
            state_ = State::kInString;
            return true;
          case 'u':
            state_ = State::kInStringEscU;
            return true;
          default:
            return Fail(c, "in string escape code");
        }
      case State::kInStringEscU:
      case State::kInStringEscU1:
      case State::kInStringEscU12:
      case State::kInStringEscU123:
        if (!isHex(c)) return Fail(c, "in \\u hexadecimal character escape");
        // The four states count the four hex digits; after the last one the string resumes.
        state_ = state_ == State::kInStringEscU     ? State::kInStringEscU1
                 : state_ == State::kInStringEscU1  ? State::kInStringEscU12
                 : state_ == State::kInStringEscU12 ? State::kInStringEscU123
                                                    : State::kInString;
        return true;
      case State::kNeg:
        if (c == '0') {
          state_ = State::k0;
          return true;
        }
        if (c >= '1' && c <= '9') {
          state_ = State::k1;
          return true;
        }
        return Fail(c, "in numeric literal");
      // A non-digit is not consumed but handed to k0, which checks it for '.' or an exponent.
      case State::k1:
        if (isDigit(c)) return true;
        state_ = State::k0;
        continue;
      case State::k0:
        if (c == '.') {
          state_ = State::kDot;
          return true;
        }
        if (c == 'e' || c == 'E') {
          state_ = State::kE;
          return true;
        }
        // The number is over; the byte is judged as whatever follows a value.
        state_ = State::kEndValue;
        continue;
      case State::kDot:
        if (!isDigit(c)) return Fail(c, "after decimal point in numeric literal");
        state_ = State::kDot0;
        return true;
      case State::kDot0:
        if (isDigit(c)) return true;
        if (c == 'e' || c == 'E') {
          state_ = State::kE;
          return true;
        }
        state_ = State::kEndValue;
        continue;
      case State::kE:
        // The sign is optional: without one the byte goes straight to kESign, which requires a
        // digit.
        state_ = State::kESign;
        if (c == '+' || c == '-') return true;
        continue;
      case State::kESign:
        if (!isDigit(c)) return Fail(c, "in exponent of numeric literal");
        state_ = State::kE0;
        return true;
      case State::kE0:
        if (isDigit(c)) return true;
        state_ = State::kEndValue;
        continue;
      case State::kT:
        return Literal(c, 'r', State::kTr, "in literal true (expecting 'r')");
      case State::kTr:
        return Literal(c, 'u', State::kTru, "in literal true (expecting 'u')");
      case State::kTru:
        return Literal(c, 'e', State::kEndValue, "in literal true (expecting 'e')");
      case State::kF:
        return Literal(c, 'a', State::kFa, "in literal false (expecting 'a')");
      case State::kFa:
        return Literal(c, 'l', State::kFal, "in literal false (expecting 'l')");
      case State::kFal:
        return Literal(c, 's', State::kFals, "in literal false (expecting 's')");
      case State::kFals:
        return Literal(c, 'e', State::kEndValue, "in literal false (expecting 'e')");
      case State::kN:
        return Literal(c, 'u', State::kNu, "in literal null (expecting 'u')");
      case State::kNu:
        return Literal(c, 'l', State::kNul, "in literal null (expecting 'l')");
      case State::kNul:
        return Literal(c, 'l', State::kEndValue, "in literal null (expecting 'l')");
      // kError is final: no byte leaves it.
      case State::kError:
        return false;
    }
  }
}

// Empty or blank text stays in kBeginValue, where the added space is skipped. "[1" ends its number
// on that space but leaves the array open. Both then report the unexpected end.
bool Scanner::eof() {
  if (state_ == State::kError) return false;
  if (endTop_) return true;
  // A space ends a number or literal that the text ended in, as Go's
  // scanner does (so "1." reports the space after the decimal point).
  if (!Step(' ')) return false;
  if (endTop_) return true;
  err_ = "unexpected end of JSON input";
  return false;
}

}  // namespace

// Returns at the first byte Step refuses, with its message; an empty result means the whole text
// is one valid value.
std::string JSONSyntaxError(std::string_view data) {
  Scanner s;
  for (char c : data) {
    if (!s.Step(static_cast<unsigned char>(c))) return s.Err();
  }
  if (!s.eof()) return s.Err();
  return {};
}

}  // namespace tolvy::support
