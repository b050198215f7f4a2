// The benchmark data generator: an SQLite archive of hospital size, written
// straight into the database that "medifolio-server init" makes (same
// schema, one transaction, prepared inserts), with camera-like photos in
// the server's image store when asked for.
//
//   Datagen::Options options;          // 100,000 records, no photos, seed 1
//   options.records = 3000;
//   options.photos = 50;
//   Datagen::Result result;
//   QString error;
//   if (!Datagen::Generate(dataDir, options, &result, &error)) ...
//
// The same options give the same archive, byte for byte in every table row
// and image (the seed drives everything; no clock is read). Records spread
// over five years ending on Options::lastDay, in three departments (骨科,
// 放射科, 急诊科), each with ten doctors and a three-level type tree; the
// details are Chinese clinical prose of 100 to 3,000 characters with Latin
// terms, drug names, doses and measurements; about two records in three
// are classified. With Options::hostile a small set of records holds the
// texts that break naive search code (quotes, backslashes, literal "%" and
// "_", emoji, markup, mixed-case Latin, a NUL).
//
// Accounts: numbers 2001-2010 in department 1, 2011-2020 in 2, 2021-2030
// in 3 (DoctorNumber); the first of each department is its administrator.
// Their hospital passwords are empty; no forum members are made.
// A new data folder is made with the server's own "init"; an existing
// archive keeps what it holds, and its search index is made again over
// all its records (or left out, with searchIndex off).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace Datagen {

struct Options
{
    qint64 records = 100000;
    // Camera-like JPEG photos, spread over the newest records (several per
    // record, as a series of wound photos is); 0 for none.
    qint64 photos = 0;
    int photoWidth = 4000;
    int photoHeight = 3000;
    // Distinct pictures among the photos: each is encoded once and stored
    // under as many image IDs as fall to it (encoding is most of the time).
    int distinctPhotos = 16;
    quint64 seed = 1;
    QDate lastDay = QDate(2025, 12, 31);
    int years = 5;
    bool hostile = false;
    // Make the search index afterwards, as "init"/"serve" would (timed in
    // Result::indexSeconds). Off: the archive is left without it.
    bool searchIndex = true;
    // Progress lines on standard error.
    bool progress = false;
};

struct Result
{
    qint64 records = 0;
    qint64 photos = 0;
    qint64 photoBytes = 0;
    double seconds = 0;      // everything
    double indexSeconds = 0; // of it, building the search index
};

// Department numbers and names, and the doctor numbers of a department.
inline constexpr int kDepartments = 3;
inline constexpr int kDoctorsPerDepartment = 10;
inline int DoctorNumber(int department, int k) { return 2000 + (department - 1) * kDoctorsPerDepartment + k + 1; }

// Writes the archive into 'dataDir' (medifolio.db, image/), creating the
// folder and the schema where missing. Records, images and accounts are
// added to what is there (IDs follow the highest present). False with a
// reason on failure; nothing of a failed run is kept in the database.
bool Generate(const QString &dataDir, const Options &options, Result *result, QString *error);

// The hostile texts the generator puts into records with Options::hostile.
QStringList HostileTexts();

// Clinical prose of 'length' characters (UTF-16 units) from 'seed'.
QString ClinicalText(quint64 seed, int length);

} // namespace Datagen
