#pragma once

#include <QObject>

class QDialog;
class QLabel;
class QPushButton;
class QTableWidget;

// The sheet that shows where queued files go. Files move between main
// memory and a card by dragging between the install tables; the sheet's
// two move buttons only beep.
class KxFileDestController : public QObject
{
    Q_OBJECT
public:
    // The sheet is window-modal on `parent`.
    explicit KxFileDestController(QWidget *parent);
    ~KxFileDestController() override;

    QDialog *window() const { return mWindow; }
    void doneWithFileDest();
    void moveSelectionToHandheld();
    void moveSelectionToMemoryCard();

private:
    QDialog *mWindow = nullptr;
    QLabel *mMemeoryCardDescField = nullptr;
    QTableWidget *mHandheldFileTable = nullptr;
    QTableWidget *mMemoryCardFileTable = nullptr;
    QPushButton *mMoveToHandheldBtn = nullptr;
    QPushButton *mMoveToMemoryCardBtn = nullptr;
};
