#pragma once

#include "KxTreo650Importer.h"

// The LifeDrive: the Treo 650's way, model 4.
class KxLifeDriveImporter : public KxTreo650Importer
{
public:
    using KxTreo650Importer::KxTreo650Importer;
    int getModel() const override;
};
