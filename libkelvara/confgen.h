/* confgen.h - generation of the media server's configuration and import
 * script from the settings (library-internal). */
#ifndef KELVARA_CONFGEN_H
#define KELVARA_CONFGEN_H

#include "kelvara.h"

#include <stddef.h>

struct _T_STR_PAIR_NODE_;

/* The import block for the Autoscan pairs (NULL *block when there is no
 * entry: pairs with an empty value are no entries).  *buffer_size is the
 * size of the buffer made and *hint the growth passed to the template. */
int Build_Import_Block(_T_STR_PAIR_NODE_ *pairs, char **block, size_t *buffer_size, size_t *hint);

/* The autoscan element for the Autoscan pairs (NULL when no entry). */
int Build_Autoscan_Block(_T_STR_PAIR_NODE_ *pairs, char **block, size_t *buffer_size);

/* The size hint of the configuration template. */
size_t Mediatomb_Config_Size_Hint(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ *conf);

/* Writes the import script for pairs to temp_path, with the kinds of
 * media each folder serves from kinds (the pairs of the settings' section
 * of them; NULL: all serve all).  0 or a negative code. */
int Generate_Import_Script(_T_STR_PAIR_NODE_ *pairs, _T_STR_PAIR_NODE_ *kinds, const char *temp_path);

/* Writes the media server configuration for pairs and conf to temp_path;
 * password is the web interface account's.  0 or a negative code. */
int Generate_Mediatomb_Config(_T_STR_PAIR_NODE_ *pairs, const _upnp_conf_ *conf,
                              const char *password, const char *temp_path);

#endif
