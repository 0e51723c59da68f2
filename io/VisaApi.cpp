/*
 * Hands out one table, built on first use, whose members all point at the library.
 */
#include "io/VisaApi.h"

namespace zv {

const VisaApi& LibraryVisaApi() noexcept {
  static const VisaApi api;
  return api;
}

}  // namespace zv
