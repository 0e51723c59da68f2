// The one table of VISA status names and descriptions. viStatusDesc writes its
// text from here, and any other code that needs the text of a VISA status
// (traces, error messages) takes it from here too.
#pragma once

#include <span>
#include <string>

#include "platform/visa/visa.h"

namespace zv::visa {

struct StatusInfo {
  ViStatus code;
  const char* name;         // "VI_ERROR_TMO"
  const char* description;  // one sentence, ending with a full stop
};

// Every completion, warning and error code of the library, one entry per code.
std::span<const StatusInfo> StatusTable() noexcept;

// The entry of a code, or nullptr for a code the table does not hold.
const StatusInfo* FindStatus(ViStatus status) noexcept;

// "VI_ERROR_TMO (-1073807339): <description>", or for an unknown code
// "Unknown VISA status 0xNNNNNNNN (<signed decimal>).". Never longer than 255
// characters.
std::string StatusText(ViStatus status);

}  // namespace zv::visa
