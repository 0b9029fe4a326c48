#include "report/carry_over.h"

namespace slt {

void CarryOverSink::runStarted(std::span<const std::string> runList, const Moment&) {
    for (const std::string& path : runList)
        carried_[path] = true;
}

void CarryOverSink::scriptEnded(const EndedScript& e, const Moment&) {
    // A script that ran answers for itself in the new log. One that cannot be read any more
    // (deleted, or the run started in another folder), or that was cut short before any of
    // its records failed, has said nothing new.
    const bool cut = e.how == ScriptEnd::CutShort || e.how == ScriptEnd::Interrupted;
    const bool saidNothing = e.how == ScriptEnd::Unreadable || (cut && e.totals.failed == 0);
    if (!saidNothing) carried_[std::string(e.script.path)] = false;
}

bool CarryOverSink::runEnded(const Moment&) {
    if (log_ == nullptr || history_ == nullptr) return true;
    log_->write(history_->entriesOf([this](const std::string& path) {
        const auto it = carried_.find(path);
        return it != carried_.end() && it->second;
    }));
    log_->flush();
    return true;
}

}  // namespace slt
