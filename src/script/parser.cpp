/*
 * Turns script text into records by feeding it through a Reader in a single final feed.
 * forEachRecord walks a whole text. BlockReader keeps one Reader whose sink stores the first
 * record and returns false to end the walk, so each read gives one block's record.
 */
#include "script/parser.h"

#include "script/reader.h"

namespace slt {

Result<void> forEachRecord(std::string_view path, std::string_view text, const RecordSink& sink,
                           Walk walk, const PassedSink* passed) {
    Reader reader(path, sink, walk, passed);
    reader.setBase(text.data(), 0);
    LineFeeder feeder(reader);
    // The whole text goes in one feed with the end flag set; a line that is too long fails the
    // walk here.
    auto rest = feeder.feed(text.data(), text.data() + text.size(), true);
    if (!rest) return std::unexpected(std::move(rest.error()));
    feeder.finish();
    return {};
}

struct BlockReader::Impl {
    explicit Impl(std::string_view p)
        : sink([this](const Record& r) {
              current = r;
              found = true;
              return false;
          }),
          reader(p, sink, Walk::AllRecords) {}

    RecordSink sink;
    Record current;
    bool found = false;
    Reader reader;  // owns the joined texts of `current`
};

BlockReader::BlockReader(std::string_view path) : impl_(std::make_unique<Impl>(path)) {}
BlockReader::BlockReader(BlockReader&&) noexcept = default;
BlockReader::~BlockReader() = default;

Record* BlockReader::read(std::string_view bytes, std::uint64_t offset, std::int64_t firstLine) {
    Impl& m = *impl_;
    m.found = false;
    // Reset first so nothing of the previous block carries over; the record given last time is
    // overwritten.
    m.reader.reset();
    m.reader.setBase(bytes.data(), offset);
    LineFeeder feeder(m.reader, firstLine);
    // The bytes were checked when they were walked first: a long line cannot be met here.
    (void)feeder.feed(bytes.data(), bytes.data() + bytes.size(), true);
    feeder.finish();
    return m.found ? &m.current : nullptr;
}

}  // namespace slt
