#include "fw/shell/shell.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "fw/args.h"

namespace fw::shell {
namespace {

constexpr char16_t kPattern[] = u"^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

// The compiled pattern, shared by all threads (each match makes its own matcher).
const icu::RegexPattern* open_pattern() {
  static std::unique_ptr<icu::RegexPattern> pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    // UREGEX_UNIX_LINES: only a line feed ends a line, so "." matches every
    // other character (carriage return, U+2028 and the rest included).
    std::unique_ptr<icu::RegexPattern> p(
        icu::RegexPattern::compile(icu::UnicodeString(kPattern), UREGEX_UNIX_LINES, parse_error, status));
    if (U_FAILURE(status)) p.reset();
    return p;
  }();
  return pattern.get();
}

class ShellPlugin : public fw::Plugin {
 public:
  explicit ShellPlugin(std::unique_ptr<Opener> opener) : opener_(std::move(opener)) {}
  std::string name() const override { return "shell"; }

  void handle(const std::string& operation, Invoke& invoke) override {
    if (operation != "open") {
      invoke.responder->reject_text("unknown shell operation: " + operation);
      return;
    }
    auto path = args::required_string(invoke, "path");
    if (!path) {
      invoke.responder->reject_text(path.error());
      return;
    }
    // `with` (a program to open the text with) is accepted and ignored: the
    // text always goes to the system's default handler.
    if (!is_openable(*path)) {
      invoke.responder->reject_text(refused_text(*path));
      return;
    }
    Status s = ok_status();
    {
      std::lock_guard lock(mutex_);
      s = opener_->open(*path);
    }
    if (s) {
      invoke.responder->resolve(nullptr);
    } else {
      invoke.responder->reject_text(s.error());
    }
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Opener> opener_;
};

}  // namespace

bool is_openable(std::string_view text) {
  // A NUL would cut the text short on its way to the system.
  if (text.find('\0') != std::string_view::npos) return false;
  const icu::RegexPattern* pattern = open_pattern();
  if (!pattern) return false;
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(u, status));
  if (U_FAILURE(status)) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

std::string refused_text(std::string_view text) {
  return "the text cannot be opened: only mailto:, tel:, http:// and https:// links are opened (got \"" +
         std::string(text.substr(0, 200)) + (text.size() > 200 ? "..." : "") + "\")";
}

std::unique_ptr<fw::Plugin> init() {
  return init_with(system_opener());
}

std::unique_ptr<fw::Plugin> init_with(std::unique_ptr<Opener> opener) {
  return std::make_unique<ShellPlugin>(std::move(opener));
}

}  // namespace fw::shell
