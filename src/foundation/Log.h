#pragma once

#include <QLoggingCategory>

// Log categories; lines keep their bracketed tag ("[store] ...") so they read the same in
// any log viewer.
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcCloudSync)
Q_DECLARE_LOGGING_CATEGORY(lcOutput)
Q_DECLARE_LOGGING_CATEGORY(lcAttachment)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
