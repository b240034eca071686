#pragma once

#include "common/data/dataerror.h"

#include <QString>

#include <functional>

namespace testsupport {

// The message of the DataError an action raises; empty when it raises none.
inline QString errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const data::DataError& e) {
        return e.message();
    }
    return {};
}

} // namespace testsupport
