#pragma once

// What the window tests of both viewers use: alerts answered by button
// title, and no look-up of the desktop's mail program.
#include "KxAlertPresenter.h"
#include "ViewerToolbar.h"

#include <QAbstractButton>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace ViewerTest {

// Answers every alert with the button of that title.
class AlertAnswerer
{
public:
    explicit AlertAnswerer(QString answer) : mAnswer(std::move(answer))
    {
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, [this](QDialog *d) {
            auto *box = qobject_cast<QMessageBox *>(d);
            ASSERT_NE(box, nullptr);
            texts.append(box->informativeText());
            windowModal = box->windowModality() == Qt::WindowModal;
            defaultNo = box->defaultButton() && box->defaultButton()->text() == QLatin1String("No");
            for (QAbstractButton *button : box->buttons())
                if (button->text() == mAnswer) {
                    button->click();
                    return;
                }
        });
    }
    ~AlertAnswerer() { QObject::disconnect(mConnection); }
    AlertAnswerer(const AlertAnswerer &) = delete;
    AlertAnswerer &operator=(const AlertAnswerer &) = delete;

    QStringList texts;
    bool windowModal = false;
    bool defaultNo = false;

private:
    QString mAnswer;
    QMetaObject::Connection mConnection;
};

// The toolbar's mail item gets a blank icon while this lives.
class BlankMailHandlerIcon
{
public:
    BlankMailHandlerIcon() { ViewerToolbar::setMailHandlerIconProvider([] { return QIcon(); }); }
    ~BlankMailHandlerIcon() { ViewerToolbar::setMailHandlerIconProvider({}); }
    BlankMailHandlerIcon(const BlankMailHandlerIcon &) = delete;
    BlankMailHandlerIcon &operator=(const BlankMailHandlerIcon &) = delete;
};

} // namespace ViewerTest
