/*
 * Defines the logging categories declared in Log.h, each named under "narvelo.".
 */
#include "foundation/Log.h"

Q_LOGGING_CATEGORY(lcStore, "narvelo.store")
Q_LOGGING_CATEGORY(lcCloudSync, "narvelo.cloudsync")
Q_LOGGING_CATEGORY(lcOutput, "narvelo.output")
Q_LOGGING_CATEGORY(lcAttachment, "narvelo.attachment")
Q_LOGGING_CATEGORY(lcApp, "narvelo.app")
