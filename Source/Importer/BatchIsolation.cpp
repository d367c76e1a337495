#include "BatchIsolation.h"

namespace xlimport {

namespace {

void Send(const TSendPiece& send, const TOnRefused& onRefused, std::size_t offset, std::size_t count,
          bool knownBad, std::vector<TRefusedElement>& refused) {
  if (count == 0) return;
  if (!knownBad || count == 1) {
    try {
      send(offset, count);
      return;
    } catch (const data::EDatabaseError& e) {
      if (e.Kind() != data::TFailureKind::DataFault) throw;
      if (count == 1) {
        refused.push_back({offset, e.what()});
        if (onRefused) onRefused(refused.back());
        return;
      }
    }
  }
  const std::size_t half = count / 2;
  const std::size_t before = refused.size();
  Send(send, onRefused, offset, half, false, refused);
  Send(send, onRefused, offset + half, count - half, refused.size() == before, refused);
}

}  // namespace

std::vector<TRefusedElement> SendSettingAsideRefused(std::size_t count, const TSendPiece& send,
                                                     const TOnRefused& onRefused) {
  std::vector<TRefusedElement> refused;
  Send(send, onRefused, 0, count, false, refused);
  return refused;
}

std::vector<TRefusedElement> ExecuteSettingAsideRefused(data::TUniQuery& query, std::size_t count) {
  return SendSettingAsideRefused(count,
                                 [&query](std::size_t offset, std::size_t n) { query.Execute(n, offset); });
}

}  // namespace xlimport
