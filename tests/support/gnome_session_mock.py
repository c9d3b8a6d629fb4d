'''GNOME's session manager for Lumerest's tests

Inhibit hands out cookie 42 and Uninhibit takes anything; both are in the mock's call log.
The methods exist before the bus name can be called, so a client that asks as soon as the name
appears finds them.
'''

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False


def load(mock, parameters):
    # pylint: disable=unused-argument
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'susu', 'u', 'ret = 42'),
        ('Uninhibit', 'u', '', ''),
    ])
