/*
 * Passes the parent on to the file-drop base and adds nothing else.
 */
#include "KxBoxWithFileDrop.h"

KxBoxWithFileDrop::KxBoxWithFileDrop(QWidget *parent) : KxFileDropControl<QGroupBox>(parent) {}

KxBoxWithFileDrop::~KxBoxWithFileDrop() = default;
