// The window that asks for a document's password.
#pragma once

#include "app/app.h"
#include "app/doc_tab.h"

void password_prompt_show(App *app, DocTab *tab, gboolean retry);
