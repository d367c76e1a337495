#include "DelimitedTextReader.h"

#include "Exceptions.h"
#include "TextDecoder.h"
#include "TextErrors.h"

namespace tabulix {

namespace {

// Fields as cells: each non-empty field one inline string cell of the default format. A sink that stores
// the cells gets them through the string table, whose index probes are started for a batch of fields
// before any of them is added: the probes of a sheet of distinct strings otherwise wait for memory in turn.
class TCellFields final : public IDelimitedFields {
 public:
  TCellFields(ICellSink& sink, TSST& sharedStrings) : sink_(sink), sharedStrings_(sharedStrings) {
    batched_ = sink.HoldsCells();
  }
  void Field(int record, int field, std::string_view text) override {
    if (text.empty()) return;
    if (!sink_.WantsRow(record)) {
      sink_.SkipCellOfRow(record);
      return;
    }
    if (!batched_) {
      sink_.AddInlineString(record, field, 0, text, noRuns_, false, sharedStrings_);
      return;
    }
    const uint64_t hash = TSST::HashOf(text, noRuns_);
    sharedStrings_.Prefetch(hash);
    pending_.push_back(TPending{record, field, texts_.size(), text.size(), hash});
    texts_.append(text);
    if (pending_.size() == kBatch) Flush();
  }
  // Stores the fields still waiting.
  void Flush() {
    for (const TPending& cell : pending_) sharedStrings_.PrefetchEntry(cell.Hash);
    for (const TPending& cell : pending_) sharedStrings_.PrefetchEntryText(cell.Hash);
    for (const TPending& cell : pending_) {
      TSSTEntry* entry = sharedStrings_.AddString(std::string_view(texts_).substr(cell.Offset, cell.Length),
                                                  noRuns_, cell.Hash);
      sink_.AddStringEntryCell(TCell::MakeRecordCell(cell.Column, 0, entry), cell.Row, false,
                               &sharedStrings_);
    }
    pending_.clear();
    texts_.clear();
  }

 private:
  static constexpr size_t kBatch = 128;
  struct TPending {
    int Row, Column;
    size_t Offset, Length;
    uint64_t Hash;
  };
  ICellSink& sink_;
  TSST& sharedStrings_;
  const std::vector<TStoredRun> noRuns_;
  bool batched_ = false;
  std::vector<TPending> pending_;
  std::string texts_;
};

[[noreturn]] void InvalidBytes(const TDelimitedParser& parser, const TTextDecoder& decoder) {
  throw XlsError(texterr::kInvalidBytes, parser.Line(), decoder.EncodingName());
}

}  // namespace

TDelimitedTextReader::TDelimitedTextReader(TStream& stream, const TTextOptions& options)
    : stream_(stream), start_(stream.Position()), encoding_(options.Encoding) {
  TTextDecoder decoder(stream_, encoding_);
  std::string sample, chunk;
  TTextDecoder::TStep step = TTextDecoder::TStep::Text;
  while (sample.size() < kSampleBytes && step == TTextDecoder::TStep::Text) {
    step = decoder.Next(chunk);
    sample += chunk;
  }
  // Invalid bytes are reported, with their line, by the reading of the cells.
  const bool whole = step == TTextDecoder::TStep::End;
  dialect_ = SniffDialect(sample, whole, options.Delimiter, ',');
}

void TDelimitedTextReader::ReadCells(ICellSink& sink, TSST& sharedStrings) {
  stream_.Seek(start_);
  TTextDecoder decoder(stream_, encoding_);
  TCellFields fields(sink, sharedStrings);
  TDelimitedParser parser(dialect_, fields);
  std::string chunk;
  for (;;) {
    const TTextDecoder::TStep step = decoder.Next(chunk);
    parser.Feed(chunk);
    if (step == TTextDecoder::TStep::Invalid) InvalidBytes(parser, decoder);
    if (step == TTextDecoder::TStep::End) break;
  }
  parser.Finish();
  fields.Flush();
}

}  // namespace tabulix
