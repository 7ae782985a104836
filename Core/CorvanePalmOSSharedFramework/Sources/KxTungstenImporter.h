#pragma once

#include "KxTreo650Importer.h"

// The Tungsten models: the Treo 650's way, model 5.
class KxTungstenImporter : public KxTreo650Importer
{
public:
    using KxTreo650Importer::KxTreo650Importer;
    int getModel() const override;
};
