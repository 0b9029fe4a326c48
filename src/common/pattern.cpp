/*
 * Wraps POSIX regcomp and regexec. The compiled regex_t lives on the heap, owned by a unique_ptr
 * whose deleter Free calls regfree before delete, which makes Pattern movable but not copyable.
 */
#include "common/pattern.h"

namespace slt {

void Pattern::Free::operator()(regex_t* r) const {
    ::regfree(r);
    delete r;
}

Result<Pattern> Pattern::compile(const std::string& expr) {
    auto re = std::make_unique<regex_t>();
    // REG_NOSUB: only whether the text matches is asked, never where.
    const int rc = ::regcomp(re.get(), expr.c_str(), REG_EXTENDED | REG_NOSUB);
    if (rc != 0) {
        char buf[256];
        ::regerror(rc, re.get(), buf, sizeof buf);
        std::string reason(buf);
        // The library's reason is lower-cased at its first letter so it reads well inside a longer
        // message.
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
            reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        }
        return std::unexpected(Error(reason));
    }
    Pattern p;
    p.re_.reset(re.release());
    return p;
}

bool Pattern::matches(std::string_view text) const {
    // Paths hold no NUL byte; REG_STARTEND lets the view be matched without a copy.
    regmatch_t m{0, static_cast<regoff_t>(text.size())};
    // rm_so and rm_eo bound the text to the view.
    return ::regexec(re_.get(), text.data(), 1, &m, REG_STARTEND) == 0;
}

}  // namespace slt
