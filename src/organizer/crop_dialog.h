// The dialog that crops the targeted pages of the plan or adds margins.
#pragma once

typedef struct DocTab DocTab;

void organizer_crop_dialog(DocTab *tab);
// Millimetres of the dialog to points and back.
double crop_mm_to_points(double mm);
double crop_points_to_mm(double points);
