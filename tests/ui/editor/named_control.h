// Finding a sheet's controls the way assistive tools do: by their accessible names.
#pragma once

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace tovalen::test {

/// The first widget of type W under ROOT whose accessible name is NAME (a test failure if none).
template <class W>
W* namedControl(QWidget* root, const QString& name) {
  for (W* w : root->findChildren<W*>()) {
    if (w->accessibleName() == name) return w;
  }
  ADD_FAILURE() << "no control named " << name.toStdString();
  return nullptr;
}

}  // namespace tovalen::test
