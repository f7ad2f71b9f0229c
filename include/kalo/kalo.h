#pragma once

// Everything a client of the library needs.

#include "kalo/Error.h"
#include "kalo/ExchangeObserver.h"
#include "kalo/clsSerialPort_v100.h"
#include "kalo/clsVantor_v100.h"
#include "kalo/modGlobalConstants.h"
