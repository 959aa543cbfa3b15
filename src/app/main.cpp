#include "app/vantor_app.h"

int main(int argc, char** argv) {
    kestrane::app::CVantorApp app(argc, argv);
    return app.InitInstance();
}
