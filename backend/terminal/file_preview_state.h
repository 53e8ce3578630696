#pragma once

namespace file_preview {

// Grants of files that the zebview scheme may serve.
struct PreviewState {};

}  // namespace file_preview
