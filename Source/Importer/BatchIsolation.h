// Sending a batch whose bad rows are set aside instead of failing the whole batch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "DataAccess.h"

namespace xlimport {

struct TRefusedElement {
  std::size_t Element;  // index into the query's parameter arrays
  std::string Message;  // the database's message for that single row
};

// Runs elements 0 .. count-1 of the query's parameters as one batch (one transaction with AutoCommit on).
// When the database refuses it, the batch is split in halves, each half sent as its own transaction, and so
// on down to single rows: the good rows end up committed, each refused single row is returned with the
// database's message, in element order. A half known to hold a bad row (its parent failed, its sibling went
// in) is split without being sent first. Failures other than the database's (EDatabaseError) propagate.
std::vector<TRefusedElement> ExecuteSettingAsideRefused(data::TUniQuery& query, std::size_t count);

}  // namespace xlimport
