#include "SST.h"

#include <functional>

#include "CellList.h"
#include "Exceptions.h"
#include "Workbook.h"

namespace tabulix {

namespace {
size_t HashOf(std::string_view text, const std::vector<TStoredRun>& runs) {
  size_t h = std::hash<std::string_view>{}(text);
  for (const TStoredRun& run : runs) h = h * 31 + (static_cast<size_t>(run.FirstChar) << 16 | run.FontIndex);
  return h;
}

}  // namespace

void TSSTEntry::GetValue(TCellValue& destination, const TCellValueContext& context) const {
  if (Runs.empty()) {
    destination = TCellValue::MakeString(Text);
    return;
  }
  TRichString rich;
  rich.Value = Text;
  rich.Runs.reserve(Runs.size());
  const TWorkbookGlobals* globals = context.Cells ? context.Cells->GetWorkbookGlobals() : nullptr;
  for (const TStoredRun& run : Runs) {
    rich.Runs.push_back(TRTFRun{run.FirstChar, globals ? globals->FontForRun(run.FontIndex) : TFont{}});
  }
  destination = TCellValue::MakeString(std::move(rich));
}

size_t TSST::EntryHash::operator()(const TSSTEntry* e) const {
  return HashOf(e->Text, e->Runs);
}
size_t TSST::EntryHash::operator()(const Probe& p) const {
  return HashOf(p.Text, p.Runs);
}

bool TSST::EntryEqual::operator()(const TSSTEntry* a, const TSSTEntry* b) const {
  return a->Text == b->Text && a->Runs == b->Runs && a->Phonetic == b->Phonetic;
}
bool TSST::EntryEqual::operator()(const Probe& a, const TSSTEntry* b) const {
  return a.Text == b->Text && a.Runs == b->Runs && a.Phonetic == b->Phonetic;
}

TSSTEntry* TSST::Find(std::string_view text, const std::vector<TStoredRun>& runs,
                      const std::vector<unsigned char>& phonetic) {
  auto it = byValue_.find(Probe{text, runs, phonetic});
  return it == byValue_.end() ? nullptr : *it;
}

TSSTEntry* TSST::AddString(std::string_view text, const std::vector<TStoredRun>& runs,
                           const std::vector<unsigned char>& phonetic) {
  TSSTEntry* entry = Find(text, runs, phonetic);
  if (!entry) {
    entries_.push_back(std::make_unique<TSSTEntry>(std::string(text), runs, phonetic));
    entry = entries_.back().get();
    byValue_.insert(entry);
  }
  entry->AddRef();
  return entry;
}

void TSST::AddLoadedString(std::string_view text, std::vector<TStoredRun> runs,
                           std::vector<unsigned char> phonetic) {
  TSSTEntry* entry = Find(text, runs, phonetic);
  if (!entry) {
    entries_.push_back(std::make_unique<TSSTEntry>(std::string(text), std::move(runs), std::move(phonetic)));
    entry = entries_.back().get();
    byValue_.insert(entry);
  }
  loadOrder_.push_back(entry);
}

TSSTEntry* TSST::EntryAt(int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= loadOrder_.size()) throw XlsError(xlserr::kFileInvalid);
  TSSTEntry* entry = loadOrder_[static_cast<size_t>(index)];
  entry->AddRef();
  return entry;
}

}  // namespace tabulix
