/*
 * Passes the parent to the file-drop base, which takes the drops.
 */
#include "KxTextFieldWithFileDrop.h"

KxTextFieldWithFileDrop::KxTextFieldWithFileDrop(QWidget *parent) : KxFileDropControl<QLineEdit>(parent) {}

KxTextFieldWithFileDrop::~KxTextFieldWithFileDrop() = default;
