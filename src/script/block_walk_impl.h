#pragma once

// Private to the reader: the walk behind walkScript (block_walk.h). Its member functions
// live by what they read:
//   block_walk.cpp      lines into blocks, the table kForms, and nested walks;
//   record_forms.cpp    "statement", "query", their error forms and retry clause: where a
//                       block becomes a record or a step;
//   directive_forms.cpp "halt", "hash-threshold", "sleep", "control", "system";
//   loop_forms.cpp      "loop", "foreach", "endloop";
//   include_forms.cpp   "include".

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "script/cleanup.h"
#include "script/directives.h"
#include "script/script.h"
#include "script/substitution.h"

namespace slt {

class BlockWalk {
  public:
    BlockWalk(std::string_view text, const ReadOptions& opts, LoadedScript& out)
        : text_(text), opts_(opts), out_(out), store_(*out.storage) {
        base_ = text.data();
        file_ = store_.path;
        chain_.push_back({store_.text.stamp.dev, store_.text.stamp.ino});
    }
    // A walk of a stretch of the parent's script (a loop's body) or of a file it includes,
    // starting at line `firstLine`: it reads in the parent's place, and hands back what it
    // passes on (see handBack).
    BlockWalk(BlockWalk& parent, std::string_view text, std::int64_t firstLine);

    Result<void> run();

  private:
    struct Line {
        std::string_view text;
        const char* next;  // where the line after it starts
    };
    // Where the block being built is: none yet, at its condition lines, past a header whose
    // body lines are kept, or past the header of a skipped query whose body only has to end.
    enum class Phase { None, Head, Body, Skimmed };

    // A header form: its first word (exact case), whether a block of it that is skipped
    // needs no more than where it ends, and the function that reads the block.
    struct Form {
        std::string_view word;
        bool skimWhenSkipped;
        void (BlockWalk::*read)();
    };
    static const Form kForms[];
    static const Form* formOf(std::string_view word);

    // Lines into blocks, and the walks of a loop's body or an included file (block_walk.cpp).
    void addLine(std::string_view line, const char* next, std::int64_t num);
    void placeLine(std::string_view line, const char* next, std::int64_t num);
    void headLine(std::string_view line, std::int64_t num);
    void endBlock();
    void processBlock();
    bool skimming() const { return phase_ == Phase::Skimmed && sawBody_; }
    Result<void> walkNested(BlockWalk& inner);

    // Records and the steps they make (record_forms.cpp).
    void statement();
    void query();
    void errorRecord(Record& rec, std::size_t afterError);
    bool takeRetryClause();
    Record blockRecord(RecordKind kind) const;
    void finishRecord(Record& rec, std::size_t expectedFrom);
    void addStep(StepKind kind, const Record& rec, std::size_t expectedFrom);
    void unrecognised();
    void malformed(std::string_view message);
    static std::string_view joinLines(std::span<const std::string_view> lines,
                                      std::string& scratch);
    std::string_view upperView(std::string_view w);
    std::string_view own(std::string_view s, const std::string& scratch);
    std::uint64_t offsetOf(const char* p) const { return static_cast<std::uint64_t>(p - base_); }

    // Directives and "system" (directive_forms.cpp).
    void halt();
    void hashThreshold();
    void sleep();
    void control();
    void system();
    std::vector<std::string_view> headerWords() const;
    bool noBody(std::string_view form);

    // Loops (loop_forms.cpp).
    void loop();
    void foreachLoop();
    void endloop();
    void openLoop(const std::expected<LoopHead, std::string>& head);
    void captureBlock();
    void expandLoop();
    void bindLoopValues(Record& rec, std::size_t expectedFrom);

    // Includes (include_forms.cpp).
    void include();
    void includeFile(const std::string& path);
    void failInclude(std::string_view why);

    std::string_view text_;
    const ReadOptions& opts_;
    LoadedScript& out_;
    ScriptStorage& store_;
    CreatedObjects created_;
    // For each step, where its expected lines stand in store_.expected: spans are made once
    // the walk is over and the lines no longer move.
    std::vector<std::pair<std::size_t, std::size_t>> expectedAt_;

    // What blocks pass on to the blocks after them.
    bool skipNext_ = false;
    bool halted_ = false;
    std::int64_t threshold_ = 0;  // the last "hash-threshold" read
    std::int64_t pendingSkips_ = 0;

    // Where the walk reads: the file's text (offsets count from it), its path, its first
    // line, the line of the outermost "include" that led to it (0 in the script itself), the
    // files being read (for cycles), the values of the loops around it, and whether the
    // file's substitution switch is on.
    BlockWalk* parent_ = nullptr;
    bool sameFile_ = true;
    const char* base_ = nullptr;
    std::string_view file_;
    const ScriptText* fileText_ = nullptr;  // an included file's text
    std::int64_t firstLine_ = 1;
    std::int64_t includeLine_ = 0;
    std::vector<std::pair<dev_t, ino_t>> chain_;
    std::vector<LoopValue> loopValues_;
    std::string_view loopText_;
    bool substitute_ = false;
    std::optional<Error> failure_;  // an "include" that failed: the script cannot be read
    std::int64_t retries_ = 0, backoffNs_ = 0;
    // A loop being read: how deep its nested loops are (0: none is read), whether its records
    // are dropped (a skipped or malformed loop), where its body starts, and its values.
    int captureDepth_ = 0;
    bool captureSkip_ = false;
    const char* bodyStart_ = nullptr;
    std::int64_t bodyLine_ = 0;
    std::int64_t loopLine_ = 0;
    LoopHead loopHead_;
    std::int64_t lastNum_ = 0;  // the number of the block's last line

    // The block being built.
    Phase phase_ = Phase::None;
    const char* blockStart_ = nullptr;
    const char* lastNext_ = nullptr;  // the end of its last line, line end included
    std::int64_t blockLine_ = 0;
    std::string_view blockFirst_;  // its first line
    std::string_view connection_;  // the name of its last "connection" line
    bool sawConnection_ = false;
    std::string_view header_;
    std::int64_t headerNum_ = 0;
    std::size_t afterFirstWord_ = 0;  // where the header's second word is looked for
    const Form* form_ = nullptr;
    bool skip_ = false;       // the conditions in force at the header call for a skip
    bool sawBody_ = false;    // skimmed: a body line came
    bool bodyIsSql_ = false;  // skimmed: the first body line is not the separator
    std::vector<Line> body_;  // body lines, kept in the Body phase
    std::vector<std::string_view> sqlLines_;
    std::string joined_, upper_, message_;  // scratch texts of the record being made
};

}  // namespace slt
