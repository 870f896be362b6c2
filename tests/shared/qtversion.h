#pragma once

// What a test expects where the two Qt versions differ on purpose, as the README lists:
// the value for the Qt the test is built with.

#include <QtGlobal>

template<typename T> T forQt(const T &qt5, const T &qt6)
{
    return QT_VERSION_MAJOR >= 6 ? qt6 : qt5;
}
