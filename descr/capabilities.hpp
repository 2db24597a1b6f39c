// Constant descriptions handed to the host: the model list and the
// capability document.
#pragma once

namespace zelvo {

// The capability document, NUL-terminated; constant while the library is
// loaded.
const char* capabilityDocument() noexcept;

// The models served, ending with a null pointer.
const char* const* modelList() noexcept;

}  // namespace zelvo
