#include "BatchIsolation.h"

namespace xlimport {

namespace {

void Send(data::TUniQuery& query, std::size_t offset, std::size_t count, bool knownBad,
          std::vector<TRefusedElement>& refused) {
  if (count == 0) return;
  if (!knownBad || count == 1) {
    try {
      query.Execute(count, offset);
      return;
    } catch (const data::EDatabaseError& e) {
      if (count == 1) {
        refused.push_back({offset, e.what()});
        return;
      }
    }
  }
  const std::size_t half = count / 2;
  const std::size_t before = refused.size();
  Send(query, offset, half, false, refused);
  Send(query, offset + half, count - half, refused.size() == before, refused);
}

}  // namespace

std::vector<TRefusedElement> ExecuteSettingAsideRefused(data::TUniQuery& query, std::size_t count) {
  std::vector<TRefusedElement> refused;
  Send(query, 0, count, false, refused);
  return refused;
}

}  // namespace xlimport
