#include "brand/Brand.h"

// Placeholder so the library links; the brand editions replace it.
const BrandRow BrandTable[BrandCount] = {{"oem", ""}, {"lumivane", ""}};
quint8 BrandIndex = 0;
QString SetupExeName;
QString BrandKey;
QString BrandName;
QString BrandCfgFile;

bool LoadBrandCfg(int) { return false; }
bool SetBrand(int index, int)
{
    BrandIndex = quint8(index);
    SetupExeName = QStringLiteral("setup_win_") + QString::fromUtf8(BrandTable[index].key);
    return true;
}
QString ProgramDirectory() { return {}; }
QString MakerNotice() { return {}; }
