/*
 * cgiagent.h - the CGI request agent of the NAS web interface.
 *
 * Parameters come from the query string and, for a POST with content type
 * application/x-www-form-urlencoded, from the body (at most
 * CGI_MAX_POST_BODY bytes; a larger body is not read and adds nothing).
 * Names and values are percent-decoded ('+' is a blank); when a name occurs
 * more than once the first occurrence wins.
 *
 * Run by a web server (GATEWAY_INTERFACE set), the agent writes the header
 * "Content-Type: application/json" and the blank line when it is built, so
 * whatever the program prints afterwards is the body.  Run otherwise,
 * nothing is written ahead of the program's output.
 */
#ifndef NASPLAT_CGIAGENT_H
#define NASPLAT_CGIAGENT_H

#define CGI_MAX_POST_BODY (64 * 1024)

struct _T_CGI_PARAM_ {
    _T_CGI_PARAM_ *next;
    char *value; /* points behind the name inside this block */
    char name[];
};

class O_CGI_AGENT {
public:
    O_CGI_AGENT();
    virtual ~O_CGI_AGENT();
    O_CGI_AGENT(const O_CGI_AGENT &) = delete;
    O_CGI_AGENT &operator=(const O_CGI_AGENT &) = delete;

    /* The value of the first parameter of that name, or NULL.  The text
     * belongs to the agent. */
    const char *Get_Param(const char *name);

    /* 0 with value set when the parameter is a whole decimal int (an
     * optional sign and digits, nothing else, within range); -ENOENT when
     * it is missing, -EINVAL when it is no such number (value untouched). */
    int Get_Integer_Param(const char *name, int &value);

    /* True when a name or value held an encoded NUL byte (%00), which the
     * text given out would hide by ending there. */
    bool Has_Nul_Param() const;

protected:
    _T_CGI_PARAM_ *m_pParams;
    _T_CGI_PARAM_ **m_ppTail;
    bool m_bNulSeen;
    void Parse_Form(const char *text, unsigned long length);
};

class O_APP_CGI_AGENT : public O_CGI_AGENT {
public:
    /* Restores the user's web session: the cookie "nas_sid" must name an
     * unexpired session of the platform's session store that grants app.
     * 0 when it does; -ENOKEY without the cookie, -EKEYEXPIRED when its
     * session has expired, -EACCES otherwise.  mode must be 0. */
    int Revive_Session(int mode, const char *app);
};

#endif
