#pragma once

// The account package's log level and logger callback live with the logging facade, which
// forwards warnings and errors with the same level type.
#include "foundation/CorvaneLogLevel.h"
