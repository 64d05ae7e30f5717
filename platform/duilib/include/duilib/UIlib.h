#pragma once
// Everything a window of the client needs from the UI layer.
#include "duilib/UIDefs.h"
#include "duilib/UIControl.h"
#include "duilib/UIContainer.h"
#include "duilib/UICommonControls.h"
#include "duilib/UIList.h"
#include "duilib/UITree.h"
#include "duilib/UIRender.h"
#include "duilib/UIManager.h"
#include "duilib/UIDlgBuilder.h"
#include "duilib/UIWindow.h"
#include "duilib/UIMenu.h"
