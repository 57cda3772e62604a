#pragma once

// The four windows wired as the program wires them, shown offscreen at a
// working size, for the benchmarks that time the window.

#include "app/QtUserDialogs.h"
#include "app/TForm1.h"
#include "connection/TForm4.h"
#include "display/TForm3.h"
#include "graph/TForm2.h"

struct BenchWindow {
    BenchWindow() {
        form1.SetDialogs(&form2, &form3, &form4);
        form1.FormCreate();
        form1.resize(1200, 760);
        form1.show();
    }
    kelvra::QtUserDialogs dialogs;
    kelvra::TForm1 form1{dialogs};
    kelvra::TForm2 form2{&form1};
    kelvra::TForm3 form3{form1.options(), [] {}, [] {}, &form1};
    kelvra::TForm4 form4{dialogs, &form1};
};
