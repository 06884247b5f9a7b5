/*
 * Helpers that find a print dialog control by object name and act on it as a user would. Child
 * records a non-fatal failure naming the object it could not find. Choose fails when the text is
 * not among the combo's items, and TypeInto clears the field before typing the text key by key.
 */
#pragma once
// Driving the print dialog's forms by object name.

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace pellion::test {

template <typename T> T* Child(QWidget* form, const char* name) {
  T* child = form->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

inline void Click(QWidget* form, const char* name) {
  QTest::mouseClick(Child<QAbstractButton>(form, name), Qt::LeftButton);
}

inline void Choose(QWidget* form, const char* name, const QString& text) {
  auto* combo = Child<QComboBox>(form, name);
  int index = combo->findText(text);
  // ASSERT in a void helper returns only from this helper, so the test goes on after a missing
  // item.
  ASSERT_GE(index, 0) << name << " has no " << text.toStdString();
  combo->setCurrentIndex(index);
}

inline void TypeInto(QWidget* form, const char* name, const QString& text) {
  auto* edit = Child<QLineEdit>(form, name);
  edit->clear();
  QTest::keyClicks(edit, text);
}

} // namespace pellion::test
