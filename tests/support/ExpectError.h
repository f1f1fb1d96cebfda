// ExpectError: a test's check that an action raises one error class with one message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace testsupport {

// Runs Action, which must raise E (or a class derived from it) whose what() is Text. No
// error, or another message, fails the calling test; an error of another class escapes to it.
template <class E, class Fn>
void ExpectError(Fn&& Action, const std::string& Text) {
    try {
        std::forward<Fn>(Action)();
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), Text);
        return;
    }
    ADD_FAILURE() << "no error, where \"" << Text << "\" was expected";
}

}  // namespace testsupport
