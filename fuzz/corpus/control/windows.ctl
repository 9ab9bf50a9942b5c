# comment
  # key value
	
CONTROLFILE x
WEIGHT C:\models\m_v5.bin
K