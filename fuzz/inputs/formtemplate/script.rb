# head
# ***** Profile Classes *****
def r(a,b) end
# ***** Field Data *****
# ***** Calculations *****
x = y + 1
  _override_total += x
