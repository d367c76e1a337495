// Sending a batch whose bad rows are set aside instead of failing the whole batch.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "DataAccess.h"

namespace xlimport {

struct TRefusedElement {
  std::size_t Element;  // index into the query's parameter arrays
  std::string Message;  // the database's message for that single row
};

// Sends elements offset .. offset+count-1 as one transaction; throws data::EDatabaseError.
using TSendPiece = std::function<void(std::size_t offset, std::size_t count)>;
// Told of each refused single element as soon as it is known, before any later piece is sent.
using TOnRefused = std::function<void(const TRefusedElement& refused)>;

// Sends elements 0 .. count-1 as one piece. When the database refuses it for the data of a row
// (TFailureKind::DataFault), the piece is split in halves, each sent as its own piece, and so on down to
// single rows: the good rows end up committed, each refused single row is told to onRefused and returned, in
// element order. A half known to hold a bad row (its parent failed, its sibling went in) is split without
// being sent first. Every other failure (a lost connection, a full disk, ...) is not the row's fault and
// propagates.
std::vector<TRefusedElement> SendSettingAsideRefused(std::size_t count, const TSendPiece& send,
                                                     const TOnRefused& onRefused = nullptr);
// The same with each piece one Execute of the query (a transaction of its own with AutoCommit on).
std::vector<TRefusedElement> ExecuteSettingAsideRefused(data::TUniQuery& query, std::size_t count);

}  // namespace xlimport
