#ifndef VYPACKLOG_H
#define VYPACKLOG_H

#include <QLoggingCategory>

// The one category all library diagnostics go to.
Q_DECLARE_LOGGING_CATEGORY(VypackLog)

#endif
