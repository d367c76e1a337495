// Loader of bare BIFF2, BIFF3 and BIFF4 worksheet streams (no compound document around them): one worksheet
// whose stream also holds the formatting records. Records are rebuilt into their BIFF8 layout as for BIFF5
// workbooks; formatting records go to the workbook globals, the rest to the one sheet.
#pragma once

#include "Xls95Loader.h"

namespace tabulix {

class TXls2_4RecordLoader : public TXls95RecordLoader {
 public:
  // version: 2, 3 or 4 (5 for a bare worksheet stream that starts with a BIFF5 BOF). The stream is the
  // whole source (TOle2File::SelectWholeSource). codePage as for TXls95RecordLoader.
  TXls2_4RecordLoader(TOle2File& stream, TWorkbook& workbook, std::unique_ptr<TBiff8FormulaDecoder> formulas,
                      int codePage, int version, const TEncryptionData* encryption = nullptr,
                      std::string fileName = {});

  // Loads the one worksheet; the caller adds its sheet entry.
  void LoadWorkbook() override;
  bool LoadGlobalsOnly() override;
  void ReadSheet(size_t sheet, ICellSink& sink) override;

 protected:
  bool RebuildRecord() override;
  bool StartSheet(size_t sheet) override;
  bool CompletesFormula(uint16_t nextId) const override;
  bool ScansRecordHeaders() const override { return false; }

 private:
  // BIFF2 cell records: row, column, then three attribute bytes whose first holds the format index.
  // Reads the stream's BOF from the current position.
  void StartStream();
  // The records after the BOF: formatting records to the globals (on the first walk), the rest to the sheet.
  void WalkRecords(ICellSink& sink);
  unsigned Biff2CellXF() const;
  void RebuildBiff2Cell(uint16_t newId, size_t valueOffset, size_t valueLength);
  void RebuildBiff2Integer();
  void RebuildBiff2Formula();
  void RebuildXF();
  void RebuildFont();
  void RebuildName();
  void RebuildBiff2Table();

  unsigned lastIxfe_ = 0;  // BIFF2: the format index of the last IXFE record
  uint16_t formatCount_ = 0;
};

}  // namespace tabulix
