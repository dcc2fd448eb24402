/* confgen.h - generation of the media server's configuration and import
 * script from the settings (library-internal). */
#ifndef KELVARA_CONFGEN_H
#define KELVARA_CONFGEN_H

#include "kelvara.h"

#include <string>

struct _T_STR_PAIR_NODE_;

/* The import block for the Autoscan pairs into block ("" when there is
 * no entry: pairs with an empty value are no entries).  Returns the count
 * of entries. */
int confgen_import_block(_T_STR_PAIR_NODE_ *pairs, std::string &block);

/* The autoscan element for the Autoscan pairs into block ("" when no
 * entry).  Returns the count of entries. */
int confgen_autoscan_block(_T_STR_PAIR_NODE_ *pairs, std::string &block);

/* Writes the import script for pairs to temp_path, with the kinds of
 * media each folder serves from kinds (the pairs of the settings' section
 * of them; NULL: all serve all).  0 or a negative code. */
int Generate_Import_Script(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds, const char *temp_path);

/* As Generate_Import_Script, with the containers titled in language (the
 * settings' "Language"; NULL or one not known: English). */
int confgen_import_script_in(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds, const char *language,
                             const char *temp_path);

/* Writes the media server configuration for pairs and conf to temp_path;
 * password is the web interface account's.  0 or a negative code. */
int Generate_Mediatomb_Config(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ *conf, const char *password,
                              const char *temp_path);

#endif
