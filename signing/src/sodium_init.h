#pragma once

namespace tarn::signing {

// Initialises libsodium once per process; raises SigningError when it cannot be.
void ensure_sodium();

}  // namespace tarn::signing
