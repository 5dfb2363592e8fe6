// Ids of the export dialog's template and controls, shared by the resource script, the dialog,
// the simulated host's automation and the tests.
#pragma once

#define IDD_DLG_OUTPUT 2000           // the dialog template and its initialisation data

#define IDC_DATE_BEGIN 2000           // date picker: first day
#define IDC_DATE_END 2001             // date picker: last day
#define IDC_EDIT_BOARDS 2002          // board list, comma-terminated
#define IDC_BTN_SELECT_BOARD 2003     // the host's board picker
#define IDC_EDIT_ARGS 2004            // data types, comma-terminated
#define IDC_BTN_SELECT_ARG 2005       // the host's indicator picker
#define IDC_EDIT_FILE_PATH 2006       // target folder
#define IDC_BTN_CHANGE_PATH 2007      // the shell's folder browser
#define IDC_COMBO_FILE_TYPE 2008      // ".txt" or ".csv"
#define IDC_PROGRESS 2009             // shown while a run is busy
#define IDC_STATIC_PROGRESS 2010      // its label, shown with it
#define IDC_COMBO_PERIOD 2011         // K-line periods of the market group
#define IDC_COMBO_MARKET_GROUP 2012   // market groups of the host
