#pragma once

class QWidget;

// What the two file-drop controls share, so each can highlight the other:
// a control names another view to highlight instead of itself, and a
// highlight view answers setHighlight.
class KxFileDropHighlight
{
public:
    virtual ~KxFileDropHighlight() = default;
    virtual void setHighlight(bool highlight) = 0;
    virtual QWidget *viewToHighlight() const = 0;
};
