// The element loop every Open XML part reader uses: standing on an element's start tag, hands each child to
// a handler that consumes it completely, and ends past the element's end tag.
#pragma once

#include <string>

#include "Exceptions.h"
#include "OpenXmlReader.h"

namespace tabulix {

template <typename THandler>
void ElementLoop(TOpenXmlReader& reader, THandler&& handle) {
  if (reader.IsEmptyElement()) {
    reader.NextTag();
    return;
  }
  const std::string name(reader.QualifiedName());
  if (!reader.NextTag()) throw XlsError(xlserr::kFileInvalid);
  while (!reader.IsEndTagOf(name)) handle();
}

}  // namespace tabulix
