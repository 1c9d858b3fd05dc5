#pragma once

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

namespace orsanel::test {

// The one way widget tests reach a control: by the object name users' tools and the style sheet
// see. A missing or mistyped name fails the test at the lookup, with the name, instead of crashing
// later on a null pointer.
template <typename T>
T* find_widget(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found) ADD_FAILURE() << "no child named " << name << " of the expected type";
    return found;
}

}  // namespace orsanel::test
