#include "tarn/runtime/fault.h"
