/*
 * Builds a window-modal sheet with two file tables side by side, the move buttons between them and
 * a Done button below. The constructor creates and connects everything, and Done closes the sheet
 * through doneWithFileDest().
 */
#include "KxFileDestController.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

KxFileDestController::KxFileDestController(QWidget *parent)
    : QObject(parent)
{
    // Owned by `parent`, not by this object. The widgets made below have no parent of their own
    // until the layout gives them to the dialog, which then deletes them.
    mWindow = new QDialog(parent);
    mWindow->setObjectName(QStringLiteral("FileDest"));
    mWindow->setWindowModality(Qt::WindowModal);
    auto *layout = new QGridLayout(mWindow);
    mMemeoryCardDescField = new QLabel(tr("Memory card"));
    // Lookups by object name, such as findChild(), need this exact spelling.
    mMemeoryCardDescField->setObjectName(QStringLiteral("memeoryCardDescField"));
    mHandheldFileTable = new QTableWidget(0, 1);
    mHandheldFileTable->setObjectName(QStringLiteral("handheldFileTable"));
    mMemoryCardFileTable = new QTableWidget(0, 1);
    mMemoryCardFileTable->setObjectName(QStringLiteral("memoryCardFileTable"));
    mMoveToHandheldBtn = new QPushButton(tr("<<"));
    mMoveToHandheldBtn->setObjectName(QStringLiteral("moveToHandheldBtn"));
    mMoveToMemoryCardBtn = new QPushButton(tr(">>"));
    mMoveToMemoryCardBtn->setObjectName(QStringLiteral("moveToMemoryCardBtn"));
    auto *done = new QPushButton(tr("Done"));
    done->setDefault(true);
    layout->addWidget(new QLabel(tr("Handheld")), 0, 0);
    layout->addWidget(mMemeoryCardDescField, 0, 2);
    // Each table spans rows 1 and 2 of an outer column, which lets the two move buttons stack in
    // the middle one.
    layout->addWidget(mHandheldFileTable, 1, 0, 2, 1);
    layout->addWidget(mMoveToMemoryCardBtn, 1, 1);
    layout->addWidget(mMoveToHandheldBtn, 2, 1);
    layout->addWidget(mMemoryCardFileTable, 1, 2, 2, 1);
    layout->addWidget(done, 3, 2, Qt::AlignRight);
    connect(done, &QPushButton::clicked, this, &KxFileDestController::doneWithFileDest);
    connect(mMoveToHandheldBtn, &QPushButton::clicked, this, &KxFileDestController::moveSelectionToHandheld);
    connect(mMoveToMemoryCardBtn, &QPushButton::clicked, this, &KxFileDestController::moveSelectionToMemoryCard);
}

KxFileDestController::~KxFileDestController() = default;

void KxFileDestController::doneWithFileDest()
{
    // Hides the dialog with result 0, the value of QDialog::Rejected.
    mWindow->done(0);
}

void KxFileDestController::moveSelectionToHandheld()
{
    QApplication::beep();
}

void KxFileDestController::moveSelectionToMemoryCard()
{
    QApplication::beep();
}
