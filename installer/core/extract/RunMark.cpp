#include "installer/core/extract/RunMark.h"

// Hold, Release and Of are each system's own (RunMarkUnix.cpp, RunMarkWindows.cpp).

CRunMark::~CRunMark()
{
    Release();
}

QString CRunMark::FileName()
{
    return QStringLiteral(".lmsetup-run");
}
