/*
 * Holds unscoped enums, so their constants convert to int without a cast and share the global
 * namespace, where the prefixes tt, ts, rk, ds and ik keep them apart. Each constant has its
 * number written out, so lines can be reordered, but a new constant needs an unused number.
 */
#pragma once

// The vocabulary of the checklist: test types (stored in every side file and
// exchanged with the server), result codes of the checks, rubric kinds and
// device states. The numbers are part of the file and server formats.

enum TEST_TYPE {
    ttUndef = 0,
    ttAbnahmeXray = 1,
    ttAbnahmeMonitor = 2,
    ttKonstanzReport1 = 3,
    ttKonstanzReport2 = 4,
    ttKonstanzReport3 = 5,
    ttDosisBlenden = 6,
    ttUraufnahme = 7,
    // Each image number is its report's number plus 5: report 2 is 4, image 2 is 9.
    ttKonstanzImage1 = 8,
    ttKonstanzImage2 = 9,
    ttKonstanzImage3 = 10,
    ttAbnahmeKontrast = 11,
    ttAbnahmeHomogen = 12,
    ttKonstanzKontrast1 = 13,
    // Contrast n is 11 + 2n and homogeneity n is 12 + 2n, so round 2 has 15 and 16.
    ttKonstanzHomogen1 = 14,
    ttKonstanzKontrast2 = 15,
    ttKonstanzHomogen2 = 16,
    ttKonstanzKontrast3 = 17,
    ttKonstanzHomogen3 = 18,
    ttPatient1 = 19,
    ttPatient2 = 20,
    ttPatient3 = 21,
    ttPatient4 = 22,
    ttS2K2D1 = 23,
    ttS2K2D2 = 24,
    ttS2K2D3 = 25,
    ttS2K2D4 = 26
};

// Only 1 means passed; a test for non-zero would also accept the failures from 2 upwards.
enum TEST_STATE {
    tsNotDone = 0,
    tsPassed = 1,
    tsImageMissing = 2,
    tsDocumentMissing = 3,
    tsAbnahmeDocumentMissing = 4,
    tsReferenceImageMissing = 5,
    tsAbnahmeDocBeforeReference = 6,
    tsAbnahmeDocTooFar = 7,
    tsKonstanzBeforeReference = 8,
    tsKonstanzDocBeforeImage = 9,
    tsDateInKonstanz1 = 10,
    tsDateInKonstanz2 = 11,
    tsDateInKonstanz3 = 12,
    tsDateInKontrast1 = 13,
    tsDateInKontrast2 = 14,
    tsDateInKontrast3 = 15,
    tsDateInHomogen1 = 16,
    tsDateInHomogen2 = 17,
    tsDateInHomogen3 = 18,
    tsNoDate = 19,
    tsFutureDate = 20,
    tsOlderThan3MonthsHint = 21,
    tsOlderThan3Months = 22,
    tsMissingReason = 23,
    tsInvalidBirthday = 24,
    tsPatientNameMissing = 25,
    tsPatientIdMissing = 26,
    tsIndicationMissing = 27,
    tsToothMissing = 28,
    tsGuidelineImageMissing = 29,
    tsVolumeWidthMissing = 30,
    tsVolumeHeightMissing = 31,
    tsVolumeWidthInvalid = 32,
    tsVolumeHeightInvalid = 33,
    tsDoseMissing = 34,
    tsDoseInvalid = 35,
    tsDoseAbove500 = 36,
    tsDoseAbove1000 = 37
};

// Odd numbers are 2D rubrics, even ones 3D.
enum RUBRIK_KIND {
    rkUndef = 0,
    rkAbnahme2D = 1,
    rkAbnahme3D = 2,
    rkKonstanz2D = 3,
    rkKonstanz3D = 4,
    rkPatient2D = 5,
    rkPatient3D = 6
};

// The numbers do not follow the course of the work, so compare for equality and not by order.
enum DEVICE_STATUS {
    dsNotStarted = 0,
    dsReadyForUpload = 1,
    dsInProgress = 2,
    dsErrors = 3,
    dsEncrypting = 4,
    dsEncrypted = 5,
    dsDecrypting = 6,
    dsUploading = 7,
    dsDownloading = 8,
    dsSubmitted = 9,
    dsUploadFailed = 10,
    dsCorrectionRequired = 11
};

// Has no constant for 0.
enum INDICATION_KIND {
    ikIndikation = 1,
    ikWachstum = 2,
    ikUnfall = 3,
    ikRaum = 4,
    ikChiru = 5,
    ikImplant = 6,
    ikZahnersatz = 7,
    ikKfo = 8,
    ikKons = 9,
    ikParo = 10,
    ikSchmerz = 11,
    ikChiru2D = 12
};
