#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

// Makes one form, without a parent: a QWidget whose windowTitle is its caption and whose
// objectName is its class name.
using FormFactory = std::function<std::unique_ptr<QWidget>()>;

// One row of the navigation table: the text that opens a form, the form's caption (the title of
// its tab and page) and how to make it. A row without a factory opens nothing.
struct FormEntry {
    QString text;
    QString caption;
    FormFactory create;
};

// The navigation table: the tree's fourteen leaves, then the two list lookups that no node offers.
const std::vector<FormEntry> &FormTable();
// The row whose text equals the given text exactly, or none.
const FormEntry *FindForm(const QString &text);
// Puts a factory under a text; a text the table lacks is added with the given caption.
void RegisterFormFactory(const QString &text, FormFactory factory, const QString &caption = QString());

// The text of the leaf whose form the program makes at start-up.
QString StartupFormText();

template <typename Form> std::unique_ptr<QWidget> MakeForm()
{
    return std::make_unique<Form>();
}
