#include "foundation/Log.h"

Q_LOGGING_CATEGORY(lcStore, "narvelo.store")
