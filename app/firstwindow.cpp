/*
 * Starts the program at the sign-in window, created without a parent.
 */
#include "firstwindow.h"

#include "loginwindow.h"

QWidget *createFirstWindow()
{
    return new LoginWindow(nullptr);
}
