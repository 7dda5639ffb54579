#include "tarn/engine/fault.h"
